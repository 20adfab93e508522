// velmora: the desktop program. Everything happens in the application object.
#include <iostream>

#include "app/App.h"
#include "app/CommandLine.h"
#include "curl/GlobalScope.h"

int main(int argc, char** argv) {
    const int answered = Velmora::AnswerCommandLine(argc, argv, std::cout, std::cerr);
    if (answered >= 0) {
        return answered;
    }
    // Before any thread exists, as libcurl asks.
    const curl::GlobalScope curlGlobal;
    Velmora::App app;
    return Windows::RunApplication();
}
