unload 24706
unload 30946
unload 778
unload 1607
unload 26802
unload 29514
unload 30559
