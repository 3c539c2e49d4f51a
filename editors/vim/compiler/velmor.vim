" Vim compiler file
" Compiler:   velmor, the VELMOR compiler
" :make compiles the current file into NAME.com beside it; the quickfix list then holds each
" diagnostic at its file, line and column.

if exists("current_compiler")
  finish
endif
let current_compiler = "velmor"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

CompilerSet makeprg=velmor\ -q\ --diagnostics=short\ %:S\ %:r:S.com

" The short form: FILE:LINE:COL: error: MESSAGE, then its help and note lines, each at its
" own place. The pointing form of --context, for a makeprg that asks for it: the message line,
" then FILE:LINE:COLUMN:. Every other line (the source line, the caret, the outcome) is left
" out.
CompilerSet errorformat=
      \%f:%l:%c:\ %trror:\ %m,
      \%f:%l:%c:\ %tarning:\ %m,
      \%f:%l:%c:\ %tote:\ %m,
      \%f:%l:%c:\ help:\ %m,
      \%EError\ (token\ %.%#):\ %m,
      \%Z%f:%l:%c:,
      \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
