" Vim indent file
" Language:   VELMOR
" A line inside braces is indented one level more than the line that opened them; a line that
" starts with } goes back to the level of that line. Braces in strings and comments do not count.

if exists("b:did_indent")
  finish
endif
let b:did_indent = 1

setlocal indentexpr=GetVelmorIndent(v:lnum)
setlocal indentkeys=0{,0},!^F,o,O
setlocal autoindent

let b:undo_indent = "setlocal indentexpr< indentkeys< autoindent<"

if exists("*GetVelmorIndent")
  finish
endif

" The braces a line opens less those it closes, outside strings and NB comments; the } that
" start the line are left out, as they moved the line itself back already.
function! s:BraceBalance(lnum) abort
  let line = getline(a:lnum)
  let i = len(matchstr(line, '^\s*}*'))
  let balance = 0
  let in_string = 0
  while i < len(line)
    let c = line[i]
    if in_string
      let in_string = c !=# '"'
    elseif c ==# '"'
      let in_string = 1
    elseif line[i : i + 1] ==# 'NB' && (i == 0 || line[i - 1] !~# "[A-Za-z0-9']")
          \ && line[i + 2] !~# "[A-Za-z0-9']"
      break
    elseif c ==# '{'
      let balance += 1
    elseif c ==# '}'
      let balance -= 1
    endif
    let i += 1
  endwhile
  return balance
endfunction

function! GetVelmorIndent(lnum) abort
  let previous = prevnonblank(a:lnum - 1)
  if previous == 0
    return 0
  endif
  let ind = indent(previous)
  let opened = s:BraceBalance(previous)
  let ind += shiftwidth() * (opened > 0 ? 1 : opened)
  let ind -= shiftwidth() * len(matchstr(getline(a:lnum), '^\s*\zs}*'))
  return ind < 0 ? 0 : ind
endfunction
