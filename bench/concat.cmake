# OUT = A, a line break, B: the page's QR script as the content table holds it.
file(READ ${A} first)
file(READ ${B} second)
file(WRITE ${OUT} "${first}\n${second}")
