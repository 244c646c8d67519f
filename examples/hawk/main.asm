; Counts up forever: copy the initial data, set the counter going, and add the
; step to it after every delay.
        processor 8H05A
        extern  copy_init, init_counter, bump, delay
        global  start

        code    reset
        goto    start

        code    .code_main
start:  call    copy_init, 0
        call    init_counter, 0
loop:   call    delay, 0
        rcall   bump
        bra     loop
