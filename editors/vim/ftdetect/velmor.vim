" VELMOR sources end in .vlm.
autocmd BufRead,BufNewFile *.vlm setfiletype velmor
