/*
 * Passes both calls straight to the generic test-child helpers, the rerun carrying the test
 * display's environment.
 */
#include "support/XServerChild.h"

#include "support/TestChild.h"
#include "support/TestEnvironment.h"

namespace tw::test {

bool isXServerChild(const char* childVariable)
{
    return isTestChild(childVariable);
}

void runCurrentTestOnXServer(const char* childVariable)
{
    runCurrentTestInChild(childVariable, testDisplayEnvironment());
}

} // namespace tw::test
