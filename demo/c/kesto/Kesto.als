# Kesto aliases: name=value, one a line. Lines end in CR LF.
ll=ls -l
la=ls -a
h=history
hello=\tools\hello.sh
up=cd ..
