; The boot program the table check puts into a master boot record it has to
; replace: moved out of the way to 0:0600, it loads the active entry's first
; sector to 0:7C00 and starts it with DL the boot drive and SI the entry.
        bits 16
        org 0x0600

entries equ 0x0600 + 446

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, 0x7C00
        mov di, 0x0600
        mov cx, 256
        rep movsw
        jmp 0:moved

moved:
        mov si, entries
        mov cx, 4
.find:
        cmp byte [si], 0x80
        je found
        add si, 16
        loop .find
        mov si, no_active
        jmp fail

found:
        mov bp, si
        mov di, 5               ; tries, with a drive reset between them
.read:
        mov dh, [bp + 1]        ; head
        mov cx, [bp + 2]        ; sector and cylinder as the entry packs them
        mov bx, 0x7C00
        mov ax, 0x0201
        int 0x13
        jnc .loaded
        xor ax, ax
        int 0x13
        dec di
        jnz .read
        mov si, read_error
        jmp fail
.loaded:
        cmp word [0x7DFE], 0xAA55
        je .start
        mov si, no_system
        jmp fail
.start:
        mov si, bp
        jmp 0:0x7C00

fail:
        lodsb
        test al, al
        jz .halt
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp fail
.halt:
        hlt
        jmp .halt

no_active  db "No active partition.", 0
read_error db "Error loading operating system.", 0
no_system  db "Missing operating system.", 0

        times 446 - ($ - $$) db 0
