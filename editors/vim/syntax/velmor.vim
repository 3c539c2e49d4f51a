" Vim syntax file
" Language:   VELMOR
" Filenames:  *.vlm
" Keywords are case-sensitive, as the compiler reads them: print is a keyword, Print a name.

if exists("b:current_syntax")
  finish
endif

syntax case match
" A word is a letter followed by letters, digits and apostrophes (don't is one word).
syntax iskeyword a-z,A-Z,48-57,39

syntax keyword velmorControl go to back check for link while if then else hedge should
syntax keyword velmorControl do until yield call cut paste don't reinstate DISCARD
syntax keyword velmorStructure MODULE END FIN
syntax keyword velmorDeclaration CONST TYPE STRONG BYTE FORGET PUSH POP INLINE
syntax keyword velmorStatement out in tty file chunk dac create open data close eof flush seek
syntax keyword velmorStatement by print border hgr hplot hget hput text poll red green blue
syntax keyword velmorBuiltin sin cos abs asc fix int fre rnd stu str sif gpos Ypush Ypop
syntax keyword velmorConstant EoL

syntax match velmorNumber "\<\d\+\%(\.\d\+\)\?"
syntax match velmorOperator "[-+<>][-+<>=]*\|[=*/|&^.!~?#@]"
" No escapes: a string runs to the next double quote, across lines.
syntax region velmorString start=+"+ end=+"+
" NB starts a comment only as a whole word.
syntax match velmorComment "\%(^\|[^A-Za-z0-9']\)\@1<=NB\%([A-Za-z0-9']\)\@!.*$"

" QWL { ... }: the upper-case screen commands, with expressions as their operands.
syntax keyword velmorQwlCommand contained GO PRINT CENTRE CLREOL CLREOD CLRSCR LF RT UP DN
syntax keyword velmorQwlCommand contained INSLIN DELLIN PAUSE DO
syntax region velmorQwl matchgroup=velmorQwlKeyword start="\<QWL\_s*{" end="}"
      \ contains=velmorQwlCommand,velmorComment,velmorString,velmorNumber,velmorOperator,velmorBuiltin,velmorConstant

" Strings and QWL blocks span lines; sources are small.
syntax sync fromstart

highlight default link velmorControl Statement
highlight default link velmorStructure PreProc
highlight default link velmorDeclaration Type
highlight default link velmorStatement Statement
highlight default link velmorBuiltin Function
highlight default link velmorConstant Constant
highlight default link velmorNumber Number
highlight default link velmorOperator Operator
highlight default link velmorString String
highlight default link velmorComment Comment
highlight default link velmorQwlKeyword Statement
highlight default link velmorQwlCommand Function

let b:current_syntax = "velmor"
