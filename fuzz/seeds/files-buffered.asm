; Assembled with nasm -f bin into fuzz/regressions/machine/files-buffered.bin, a seed of the
; machine fuzzer.
bits 16
org 0x100
; Buffered file traffic: two opens and a dup of one file, byte writes and reads, seeks
; before, within and far beyond the end, truncation and reads of the gap.
    mov ax, 0x3D02
    mov dx, data
    int 0x21
    mov si, ax
    mov ah, 0x3C
    xor cx, cx
    mov dx, data
    int 0x21
    mov di, ax
    mov bx, ax
    mov ah, 0x45
    int 0x21
    mov bp, ax
    mov cx, 300
bytes:
    push cx
    mov ah, 0x40
    mov bx, di
    mov cx, 1
    mov dx, data
    int 0x21
    mov ah, 0x3F
    mov bx, si
    mov cx, 1
    mov dx, buf
    int 0x21
    mov ax, 0x4201
    mov bx, bp
    xor cx, cx
    mov dx, 7
    int 0x21
    pop cx
    loop bytes
    mov ax, 0x4200
    mov bx, si
    mov cx, 0x10
    xor dx, dx
    int 0x21
    mov ah, 0x40
    mov cx, 3
    mov dx, data
    int 0x21
    mov ax, 0x4200
    mov bx, di
    xor cx, cx
    mov dx, 100
    int 0x21
    mov ah, 0x40
    xor cx, cx
    int 0x21
    mov ah, 0x3F
    mov bx, bp
    mov cx, 0x8000
    mov dx, buf
    int 0x21
    mov ah, 0x3E
    mov bx, si
    int 0x21
    int 0x20
data: db 'DATA.TXT', 0
buf:
