# Run by the docs target after Doxygen (cmake -DXML_DIR=... -P): every
# enumerator of the public headers must carry a comment. Doxygen warns of
# undocumented classes, functions, variables and macros, but says nothing of
# an undocumented enumerator; its XML output shows one as an enumvalue whose
# brief and detailed descriptions are both empty.
file(GLOB xml_files ${XML_DIR}/*.xml)
set(missing "")
foreach(xml ${xml_files})
    file(READ ${xml} text)
    string(REGEX MATCHALL "<enumvalue id=[^>]*>[ \t\r\n]*<name>[A-Za-z0-9_]+</name>([ \t\r\n]*<initializer>[^<]*</initializer>)?[ \t\r\n]*<briefdescription>[ \t\r\n]*</briefdescription>[ \t\r\n]*<detaileddescription>[ \t\r\n]*</detaileddescription>"
        empty "${text}")
    foreach(value ${empty})
        string(REGEX MATCH "<name>([A-Za-z0-9_]+)</name>" _ "${value}")
        get_filename_component(where ${xml} NAME_WE)
        list(APPEND missing "${CMAKE_MATCH_1} (${where})")
    endforeach()
endforeach()
if(missing)
    list(REMOVE_DUPLICATES missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "enumerators without a comment:\n  ${missing}")
endif()
