; HOST.COM -- a tiny stand-in for a bulletin-board host under a DOS
; emulator, for the tests that run it in DOSBox beside brak17.
;
;   HOST H n   holds USER.DAT open (read/write, deny none) with its copy
;              of record n read, reports "R", waits for the go, then writes
;              that old copy back, closes the file and reports "D".
;   HOST W n   reports "R", waits for the go, then opens USER.DAT, adds 1
;              to the call count of record n (the word at offset 136),
;              writes it back, closes the file and reports "D".
;
; Reports go to STATUS.TXT (created afresh, one letter; "E" when a DOS call
; failed).  The go is the letter G as the first byte of CONTROL.TXT, which
; must exist when the program starts.
;
; Assemble: nasm -f bin -o HOST.COM host.asm

        org     100h

RECORD_SIZE     equ     1024
CALLS_OFFSET    equ     136

start:
        mov     si, 81h                 ; the command tail
        call    skip_blanks
        mov     al, [si]
        and     al, 0DFh                ; upper case
        mov     [mode], al
        inc     si
        call    skip_blanks
        xor     bx, bx                  ; the record number
.digit: mov     al, [si]
        sub     al, '0'
        jb      .number_done
        cmp     al, 9
        ja      .number_done
        xor     ah, ah
        push    ax
        mov     ax, bx
        mov     cx, 10
        mul     cx
        pop     cx
        add     ax, cx
        mov     bx, ax
        inc     si
        jmp     .digit
.number_done:
        dec     bx                      ; record n lies at (n - 1) * 1024
        mov     ax, bx
        mov     cx, RECORD_SIZE
        mul     cx                      ; DX:AX
        mov     [offset_low], ax
        mov     [offset_high], dx

        cmp     byte [mode], 'H'
        jne     write_mode

; ---- H: hold the file open across the other program's pass
        call    open_database
        call    seek_record
        call    read_record
        mov     al, 'R'
        call    report
        call    wait_for_go
        call    seek_record
        call    write_record
        call    close_database
        jmp     done

; ---- W: open and write once the go comes
write_mode:
        mov     al, 'R'
        call    report
        call    wait_for_go
        call    open_database
        call    seek_record
        call    read_record
        inc     word [record + CALLS_OFFSET]
        call    seek_record
        call    write_record
        call    close_database

done:
        mov     al, 'D'
        call    report
        mov     ax, 4C00h
        int     21h

fail:
        mov     al, 'E'
        call    report
        mov     ax, 4C01h
        int     21h

; ---- helpers (each ends the program through fail when DOS refuses)

skip_blanks:
        cmp     byte [si], ' '
        jne     .out
        inc     si
        jmp     skip_blanks
.out:   ret

open_database:
        mov     ax, 3D42h               ; read/write, deny none
        mov     dx, database_name
        int     21h
        jc      fail
        mov     [database_handle], ax
        ret

close_database:
        mov     ah, 3Eh
        mov     bx, [database_handle]
        int     21h
        jc      fail
        ret

seek_record:
        mov     ax, 4200h
        mov     bx, [database_handle]
        mov     dx, [offset_low]
        mov     cx, [offset_high]
        int     21h
        jc      fail
        ret

read_record:
        mov     ah, 3Fh
        mov     bx, [database_handle]
        mov     cx, RECORD_SIZE
        mov     dx, record
        int     21h
        jc      fail
        cmp     ax, RECORD_SIZE
        jne     fail
        ret

write_record:
        mov     ah, 40h
        mov     bx, [database_handle]
        mov     cx, RECORD_SIZE
        mov     dx, record
        int     21h
        jc      fail
        cmp     ax, RECORD_SIZE
        jne     fail
        ret

; Polls CONTROL.TXT until its first byte is G, giving the time slice back
; between looks (the emulator idles at hlt until the next timer tick).  The
; file is opened afresh for every look: an open handle would be served from
; the emulator's own buffer.
wait_for_go:
.again: mov     ax, 3D00h               ; read only
        mov     dx, control_name
        int     21h
        jc      fail
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, 1
        mov     dx, go_byte
        int     21h
        pushf
        push    ax
        mov     ah, 3Eh
        int     21h
        pop     ax
        popf
        jc      fail
        cmp     ax, 1
        jne     .idle
        cmp     byte [go_byte], 'G'
        je      .out
.idle:  sti
        hlt
        jmp     .again
.out:   ret

; STATUS.TXT := the letter in AL.  A failure here has no one to tell.
report:
        mov     [status_byte], al
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, status_name
        int     21h
        jc      .out
        mov     bx, ax
        mov     ah, 40h
        mov     cx, 1
        mov     dx, status_byte
        int     21h
        mov     ah, 3Eh
        int     21h
.out:   ret

database_name   db      'USER.DAT', 0
control_name    db      'CONTROL.TXT', 0
status_name     db      'STATUS.TXT', 0
mode            db      0
go_byte         db      0
status_byte     db      0
database_handle dw      0
offset_low      dw      0
offset_high     dw      0
record          times RECORD_SIZE db 0
