# Warnings for the project's own targets; third-party headers come in as system includes.
add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE -Wall -Wextra -Wshadow=local -Wno-unused-parameter)
