; Start-up copy of initialised data: points the table pointer at the linker's
; table of images and reads its first byte.
        processor 8H05A
        extern  _cinit
        global  copy_init

        code    .code_cinit
copy_init:
        movlw   upper _cinit
        movwf   0xF8, 0
        movlw   high _cinit
        movwf   0xF7, 0
        movlw   low _cinit
        movwf   0xF6, 0
        tblrdpostinc
        return  0
