; Standard master boot record: finds the one active entry of the table,
; loads that partition's first sector to 0:7C00 and jumps to it.
; The code and its messages fit in the 440 bytes before the disk signature.
        bits 16
        org 0x0600

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov es, ax
        mov ds, ax
        mov si, 0x7C00          ; move ourselves out of the way of the boot sector
        mov di, 0x0600
        mov cx, 256
        cld
        rep movsw
        jmp 0:relocated

relocated:
        sti
        mov [drive], dl
        mov si, table
        xor bx, bx              ; bx: the active entry found so far
        mov cx, 4
.scan:
        mov al, [si]
        test al, al
        jz .next
        cmp al, 0x80
        jne invalid             ; neither 0 nor 0x80
        test bx, bx
        jnz invalid             ; a second active entry
        mov bx, si
.next:
        add si, 16
        loop .scan
        test bx, bx
        jz missing
        mov bp, bx              ; bp: the active entry

        mov di, 5               ; tries
.try:
        mov ah, 0x41            ; extended reads available?
        mov bx, 0x55AA
        mov dl, [drive]
        int 0x13
        jc .chs
        cmp bx, 0xAA55
        jne .chs
        test cl, 1
        jz .chs
        mov eax, [bp + 8]
        mov [dap_lba], eax
        mov si, dap
        mov ah, 0x42
        mov dl, [drive]
        int 0x13
        jnc .loaded
        jmp .retry
.chs:
        mov ax, 0x0201
        mov bx, 0x7C00
        mov dl, [drive]
        mov dh, [bp + 1]
        mov cx, [bp + 2]
        int 0x13
        jnc .loaded
.retry:
        xor ah, ah              ; reset the drive and try again
        mov dl, [drive]
        int 0x13
        dec di
        jnz .try
        mov si, msg_load
        jmp stop

.loaded:
        cmp word [0x7DFE], 0xAA55
        jne missing
        mov si, bp              ; ds:si: the entry booted, as boot sectors expect
        mov dl, [drive]
        jmp 0:0x7C00

invalid:
        mov si, msg_table
        jmp stop
missing:
        mov si, msg_missing
stop:
        lodsb
        test al, al
        jz .halt
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp stop
.halt:
        hlt
        jmp .halt

drive:  db 0x80
dap:    db 16, 0
        dw 1                    ; one sector
        dw 0x7C00, 0            ; to 0:7C00
dap_lba: dd 0, 0

msg_table:   db "Invalid partition table", 0
msg_load:    db "Error loading operating system", 0
msg_missing: db "Missing operating system", 0

        times 440 - ($ - $$) db 0
        dd 0                    ; disk signature
        dw 0
table:  times 64 db 0
        dw 0xAA55
