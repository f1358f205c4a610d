# cmake -DEXAMPLE=filter_yc48 -DKORVANE_DCT=korvane-dct -DFRAME=in.yc48 -DOUT=dir -P same-bytes.cmake
# The example program built against the 0.1 header filters a 72x56 .yc48 frame on this library
# exactly as korvane-dct does, at the defaults and at other settings.
function(check label example_args options)
    execute_process(COMMAND ${KORVANE_DCT} --quiet --size 72x56 ${options} ${FRAME}
                            ${OUT}/expected.yc48 RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${label}: korvane-dct failed (${status})")
    endif()
    execute_process(COMMAND ${EXAMPLE} 72 56 ${FRAME} ${OUT}/example.yc48 ${example_args}
                    RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${label}: the 0.1 example failed (${status}): ${err}")
    endif()
    file(SHA256 ${OUT}/expected.yc48 want)
    file(SHA256 ${OUT}/example.yc48 got)
    file(SHA256 ${FRAME} source)
    if(NOT got STREQUAL want)
        message(FATAL_ERROR "${label}: the 0.1 example's bytes differ from korvane-dct's")
    endif()
    if(got STREQUAL source)
        message(FATAL_ERROR "${label}: the frame came out unfiltered")
    endif()
    message(STATUS "${label}: korvane-dct's bytes; ${err}")
endfunction()
check("defaults" "" "")
check("40 12 9 2" "40;12;9;2" "--threshold;40;--quant;12;--n-shift;9;--zero-weight;2")
