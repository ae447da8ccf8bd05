#pragma once
// Forced into every test program. Qt's own QTEST_*MAIN macros start a test
// against the real home folder, so a test run by hand would read and rewrite
// the user's settings; here they stop the build and name the macro to use.
#include <QtTest/qtest.h>

#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#undef QTEST_APPLESS_MAIN
#define LUMORA_PLAIN_TEST_MAIN_(TestObject)                                                    \
    static_assert(sizeof(TestObject) == 0,                                                    \
                  "use LUMORA_TEST_MAIN or LUMORA_TEST_GUILESS_MAIN from common/test_env.h: " \
                  "they give the test a private home");
#define QTEST_MAIN(TestObject) LUMORA_PLAIN_TEST_MAIN_(TestObject)
#define QTEST_GUILESS_MAIN(TestObject) LUMORA_PLAIN_TEST_MAIN_(TestObject)
#define QTEST_APPLESS_MAIN(TestObject) LUMORA_PLAIN_TEST_MAIN_(TestObject)
