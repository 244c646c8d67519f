; The counter and its step, both with initial values.
        processor 4L09A
        global  init_counter, bump, counter, step

        idata   .idata_counter
counter: db     0x00
step:   db      0x05

        code    .code_counter
init_counter:
        banksel counter
        clrf    counter
        return

bump:   banksel step
        movf    step, 0
        banksel counter
        addwf   counter, 1
        return
