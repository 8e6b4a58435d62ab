# Takes out of a ctest file written by gtest_discover_tests (TESTS_FILE) the pattern that makes a
# skip of every test whose output holds "[  SKIPPED ]"; tests/CMakeLists.txt runs it after each
# discovery. A file that holds the pattern in another form is an error, not one left as it is.
cmake_minimum_required(VERSION 3.16)
file(READ "${TESTS_FILE}" text)
string(REPLACE [=[ SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]]=] "" text "${text}")
if(text MATCHES "SKIP_REGULAR_EXPRESSION")
  message(FATAL_ERROR "${TESTS_FILE}: a skip pattern of another form is left in it")
endif()
file(WRITE "${TESTS_FILE}" "${text}")
