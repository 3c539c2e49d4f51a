; File services: results (AX and carry) printed on the screen, files left in the directory.
org 0x100
%include "lib.inc"
main:
%macro show 0
    call print_carry
    call print_hex
%endmacro
    mov ah, 0x3C
    xor cx, cx
    mov dx, name1
    int 0x21
    show
    mov bx, ax
    mov ah, 0x40
    mov cx, 26
    mov dx, alphabet
    int 0x21
    show
    mov ax, 0x4200
    xor cx, cx
    mov dx, 10
    int 0x21
    show
    mov ah, 0x3F
    mov cx, 5
    mov dx, buffer
    int 0x21
    show
    print buffer
    mov ax, 0x4202
    mov cx, 0xFFFF
    mov dx, 0xFFFE
    int 0x21
    show
    mov ax, dx
    call print_hex
    mov ah, 0x45
    int 0x21
    show
    mov di, ax
    mov ax, 0x4200
    mov cx, 0
    mov dx, 20
    int 0x21
    mov ah, 0x40                ; truncate at 20 through the first handle
    xor cx, cx
    int 0x21
    show
    mov bx, di                  ; the duplicate shares the position
    mov ax, 0x4201
    xor cx, cx
    xor dx, dx
    int 0x21
    show
    mov ah, 0x3E
    int 0x21
    show
    mov ah, 0x3E
    int 0x21
    show
    mov ah, 0x3E
    mov bx, 5
    int 0x21
    show
    mov ax, 0x3D00              ; errors
    mov dx, missing
    int 0x21
    show
    mov ax, 0x3D04              ; fails; DOSBox says 2, MS-DOS 0x0C as the machine does,
    mov dx, name1               ; so only the carry is compared
    int 0x21
    call print_carry
    mov ax, 0x3D00              ; reopen the created file by a lower-case name
    mov dx, name1_lower
    int 0x21
    show
    mov bx, ax
    mov ah, 0x40
    mov cx, 1
    mov dx, alphabet
    int 0x21
    show
    mov ah, 0x3F
    mov cx, 100
    mov dx, buffer2
    int 0x21
    show
    mov ah, 0x3C                ; a second file, written in two pieces
    xor cx, cx
    mov dx, name2
    int 0x21
    show
    mov bx, ax
    mov ah, 0x40
    mov cx, 3
    mov dx, alphabet
    int 0x21
    mov ah, 0x40
    mov cx, 2
    mov dx, alphabet + 20
    int 0x21
    mov ah, 0x3E
    int 0x21
    show
    mov ax, 0x4C00
    int 0x21
name1: db 'DATA.TXT', 0
name1_lower: db 'data.txt', 0
name2: db 'two', 0
missing: db 'NOFILE.DAT', 0
alphabet: db 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
buffer: db '.....', 13, 10, '$'
buffer2: times 100 db 0
