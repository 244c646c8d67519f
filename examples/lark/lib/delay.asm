; Burns 256 passes of a count-down loop.
        processor 4L09A
        global  delay

        udata   .udata_delay
ticks:  res     1

        code    .code_delay
delay:  banksel ticks
        clrf    ticks
again:  decfsz  ticks, 1
        goto    again
        return
