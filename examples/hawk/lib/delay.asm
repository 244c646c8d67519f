; Burns 256 passes of a count-down loop.
        processor 8H05A
        global  delay

        udata   .udata_delay
ticks:  res     1

        code    .code_delay
delay:  banksel ticks
        clrf    ticks, 1
again:  decfsz  ticks, 1, 1
        bra     again
        return  0
