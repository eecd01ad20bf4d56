# The same, with the target's name from a variable, as README's loop makes
# its shims: the file's one call of variant_shim_add is the line named.
foreach(variant Mono SC)
  variant_shim_add(loop_${variant} MAIN nothing VARIANT ${variant})
endforeach()
