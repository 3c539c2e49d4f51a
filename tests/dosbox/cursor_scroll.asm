; Setting and reading the cursor, and scrolling windows up and down with fill attributes.
org 0x100
%include "lib.inc"
main:
    mov cx, 25 * 80
    mov ax, 0xB800
    mov es, ax
    xor di, di
    mov ax, 0x0741
.fill:                           ; letters A..Z in rising attributes
    stosw
    inc al
    cmp al, 'Z' + 1
    jne .same
    mov al, 'A'
    inc ah
.same:
    loop .fill
    mov ax, 0x0602               ; up 2 in rows 2..10, columns 5..30
    mov bh, 0x1F
    mov cx, 0x0205
    mov dx, 0x0A1E
    int 0x10
    mov ax, 0x0703               ; down 3 in rows 12..20, columns 40..70
    mov bh, 0x4E
    mov cx, 0x0C28
    mov dx, 0x1446
    int 0x10
    mov ax, 0x0600               ; clear rows 22..23 whole
    mov bh, 0x30
    mov cx, 0x1600
    mov dx, 0x174F
    int 0x10
    ; Not checked here: more lines than the window has. DOSBox 0.74 then writes outside the
    ; window; the machine clears the window, as the BIOS documents.
    mov ah, 2
    mov bh, 0
    mov dx, 0x0F21
    int 0x10
    mov ah, 3
    int 0x10
    mov ax, dx
    call print_hex
    mov ax, 0x4C00
    int 0x21
