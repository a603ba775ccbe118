# The credit texts of the main and about windows, set at configure time:
#
#   cmake -S . -B build -DVX_CREDIT_AUTHOR="Jeanne Martin" \
#         -DVX_CREDIT_EMAIL=jeanne@exemple.fr -DVX_CREDIT_WEBSITE=https://exemple.fr/
#
# Unset texts keep the program's own (its name, no address): an address
# that is not configured is not shown at all. VX_CREDIT_QUALIFICATIONS is a
# list (separated by ";") of the lines the about window cycles through.
set(VX_CREDIT_LINE "" CACHE STRING "Credit line at the foot of the main window")
set(VX_CREDIT_FIRST_HALF "" CACHE STRING "First line of the about window")
set(VX_CREDIT_AUTHOR "" CACHE STRING "Author's name in the about window")
set(VX_CREDIT_PROFESSION "" CACHE STRING "Author's profession in the about window")
set(VX_CREDIT_QUALIFICATIONS "" CACHE STRING "Lines cycled in the about window, separated by ;")
set(VX_CREDIT_EMAIL "" CACHE STRING "E-mail address shown and opened by the links (none when empty)")
set(VX_CREDIT_WEBSITE "" CACHE STRING "Web address opened by the about window's link (none when empty)")

# A text as the body of a C++ string literal.
function(vx_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

foreach(name LINE FIRST_HALF AUTHOR PROFESSION EMAIL WEBSITE)
  vx_c_string(VX_CREDIT_${name}_C "${VX_CREDIT_${name}}")
endforeach()
set(VX_CREDIT_QUALIFICATIONS_C "")
foreach(line IN LISTS VX_CREDIT_QUALIFICATIONS)
  vx_c_string(escaped "${line}")
  string(APPEND VX_CREDIT_QUALIFICATIONS_C "\"${escaped}\", ")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/Credits.h.in ${CMAKE_BINARY_DIR}/generated/app/CreditsConfig.h @ONLY)
