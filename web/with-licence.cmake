# cmake -DLICENCE=FILE -DCODE=FILE -DOUTPUT=FILE -P with-licence.cmake
# Writes CODE with LICENCE before it as a comment that minifiers keep.
file(READ ${LICENCE} licence)
file(READ ${CODE} code)
string(REPLACE "*/" "* /" licence "${licence}")
file(WRITE ${OUTPUT} "/*! fflate, inlined to make .zip files:\n${licence}*/\n${code}\n")
