; Counts up forever: copy the initial data, set the counter going, and add the
; step to it after every delay.
        processor 4L09A
        extern  copy_init, init_counter, bump, delay
        global  start

        code    reset
        pagesel start
        goto    start

        code    .code_main
start:  call    copy_init
        call    init_counter
loop:   call    delay
        call    bump
        goto    loop
