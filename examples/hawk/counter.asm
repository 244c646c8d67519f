; The counter and its step, both with initial values; bump sits right after
; main's code in the same section, within reach of a relative call.
        processor 8H05A
        global  init_counter, bump, counter, step

        idata   .idata_counter
counter: db     0x00
step:   db      0x05

        code    .code_counter
init_counter:
        banksel counter
        clrf    counter, 1
        return  0

        code    .code_main
bump:   banksel step
        movf    step, 0, 1
        banksel counter
        addwf   counter, 1, 1
        return  0
