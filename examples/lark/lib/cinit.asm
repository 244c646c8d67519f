; Start-up copy of initialised data: points at the linker's table of images.
        processor 4L09A
        extern  _cinit
        global  copy_init

        udata   .udata_cinit
tablo:  res     1
tabhi:  res     1

        code    .code_cinit
copy_init:
        banksel tablo
        movlw   low _cinit
        movwf   tablo
        movlw   high _cinit
        movwf   tabhi
        return
