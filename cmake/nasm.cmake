# Assembles a nasm source into a flat binary at build time.
find_program(NASM_EXECUTABLE nasm REQUIRED)

# qv_nasm_binary(<output-var> <source.asm> <output.bin>)
function(qv_nasm_binary out_var src out)
    get_filename_component(src_abs "${src}" ABSOLUTE)
    get_filename_component(src_dir "${src_abs}" DIRECTORY)
    add_custom_command(
        OUTPUT "${out}"
        COMMAND "${NASM_EXECUTABLE}" -f bin -I "${src_dir}/" -o "${out}" "${src_abs}"
        DEPENDS "${src_abs}"
        COMMENT "nasm ${src}"
        VERBATIM)
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
