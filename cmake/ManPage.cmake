# cmake -DPAGE=FILE -P ManPage.cmake
# Turns hyphenation off and the text ragged-right in a manual page written by scdoc, which puts
# `.nh` and `.ad l` before `.TH`: the man macros' `.TH` sets both back, so there they do nothing
# and URLs and option names get hyphenated. The two requests are moved after `.TH`; the page is
# rewritten in place and the step fails when it has no `.TH`.
if(NOT PAGE)
  message(FATAL_ERROR "usage: cmake -DPAGE=FILE -P ManPage.cmake")
endif()
file(READ "${PAGE}" text)
string(FIND "${text}" "\n.TH " title)
if(title EQUAL -1)
  message(FATAL_ERROR "${PAGE}: no .TH line")
endif()
math(EXPR title "${title} + 1")
string(SUBSTRING "${text}" 0 ${title} head)
string(SUBSTRING "${text}" ${title} -1 rest)
string(REGEX REPLACE "(^|\n)\\.(nh|ad l)\n" "\\1" head "${head}")
string(FIND "${rest}" "\n" end)
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} title_line)
string(SUBSTRING "${rest}" ${end} -1 body)
file(WRITE "${PAGE}.tmp" "${head}${title_line}.nh\n.ad l\n${body}")
file(RENAME "${PAGE}.tmp" "${PAGE}")
