; Assembled with nasm -f bin into fuzz/regressions/machine/files-hostile-names.bin, a seed of the
; machine fuzzer, whose run directory holds the entries named here.
bits 16
org 0x100
; For each hostile name: create, open with each access, then read, write, seek to the end,
; truncate and close through whatever handle came back.
    mov si, names
next:
    cmp byte [si], 0
    je done
    mov dx, si
    mov ah, 0x3C
    xor cx, cx
    int 0x21
    call use
    mov al, 0
again:
    push ax
    mov ah, 0x3D
    mov dx, si
    int 0x21
    call use
    pop ax
    inc al
    cmp al, 3
    jne again
skip:
    lodsb
    or al, al
    jnz skip
    jmp next
use:
    mov bx, ax
    mov ah, 0x3F
    mov cx, 64
    mov dx, buf
    int 0x21
    mov ah, 0x40
    mov cx, 5
    mov dx, buf
    int 0x21
    mov ax, 0x4202
    xor cx, cx
    xor dx, dx
    int 0x21
    mov ah, 0x40
    xor cx, cx
    int 0x21
    mov ah, 0x3E
    int 0x21
    ret
done:
    int 0x20
names:
    db 'LINKED', 0, 'linked', 0, 'SYM', 0, 'UP', 0, 'UP\SECRET', 0, '..\SECRET', 0
    db 'SUB\INNER', 0, 'SUB', 0, 'PIPE', 0, 'DATA.TXT', 0, 'data.txt', 0, 'C:DATA.TXT', 0
    db 'C:\DATA.TXT', 0, 'A:SECRET', 0, 'CON', 0, 'NUL.TXT', 0, 'CLOCK$', 0, 'AUX', 0
    db '/tmp/x', 0, '..', 0, '.', 0, 'LINKED.', 0, 'C:..', 0, 'NEW.TXT', 0, 0
buf: times 64 db 0
