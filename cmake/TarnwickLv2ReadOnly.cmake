# Run after JUCE's LV2 helper has written the plug-in's description: JUCE lists every parameter
# as both patch:writable and patch:readable, so a host would offer the read-only meters as
# controls to set and automate. This keeps them readable only.
#   cmake -DDESCRIPTION=path/to/dsp.ttl "-DREAD_ONLY=Name1;Name2" -P TarnwickLv2ReadOnly.cmake
# READ_ONLY holds parameter IDs; their names in the description follow JUCE's escaping.

if(NOT EXISTS "${DESCRIPTION}")
    message(FATAL_ERROR "no LV2 description at ${DESCRIPTION}")
endif()
file(READ "${DESCRIPTION}" text)

string(FIND "${text}" "patch:writable" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${DESCRIPTION} has no patch:writable list")
endif()
string(SUBSTRING "${text}" ${start} -1 rest)
string(FIND "${rest}" ";" length)
string(SUBSTRING "${rest}" 0 ${length} list)

set(kept "${list}")
foreach(id IN LISTS READ_ONLY)
    # JUCE escapes an ID for a URL ("Gain Reduction" becomes "Gain_20Reduction"); the IDs given
    # here hold nothing but letters, digits and spaces.
    string(REPLACE " " "_20" escaped "${id}")
    string(REGEX MATCH "[ \t\r\n]*plug:${escaped}[ \t\r\n]*(,|$)" entry "${kept}")
    if(NOT entry)
        message(FATAL_ERROR "${DESCRIPTION}: \"${id}\" is not in the patch:writable list")
    endif()
    string(REPLACE "${entry}" "" kept "${kept}")
endforeach()

# The last entry may now end in a comma.
string(REGEX REPLACE "[ \t\r\n]*,[ \t\r\n]*$" "" kept "${kept}")
string(REPLACE "${list}" "${kept} " text "${text}")
file(WRITE "${DESCRIPTION}" "${text}")
