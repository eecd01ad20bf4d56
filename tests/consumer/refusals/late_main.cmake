# A shim whose MAIN is no target at the end of the directory, called from a
# file of its own: the error names this file and the line of the call.
variant_shim_add(late_literal MAIN nothing VARIANT Mono)
