" Vim filetype plugin
" Language:   VELMOR
" Filenames:  *.vlm

if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1

let s:cpo_save = &cpo
set cpo&vim

" NB starts a comment that runs to the end of the line; there are no block comments.
setlocal comments=:NB commentstring=NB\ %s
" Comments wrap and continue with NB; code does not wrap.
setlocal formatoptions-=t formatoptions+=croql
" A word holds letters, digits and apostrophes (don't is one word), as the compiler reads it.
setlocal iskeyword=a-z,A-Z,48-57,39
setlocal matchpairs=(:),{:},[:]
setlocal suffixesadd=.vlm
" A program named on the command line is looked up as prj/NAME.vlm too.
setlocal path+=prj

compiler velmor

let b:undo_ftplugin = "setlocal comments< commentstring< formatoptions< iskeyword<"
      \ . " matchpairs< suffixesadd< path< makeprg< errorformat<"

let &cpo = s:cpo_save
unlet s:cpo_save
