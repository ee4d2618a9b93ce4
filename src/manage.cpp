// The entry: runs the launcher and turns an error into its message and status 1.
#include "novnc/novnc.h"

#include <exception>
#include <iostream>

int main(int argc, char **argv)
{
    try {
        return Novnc::start_app(argc, argv);
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Непредвиденная ошибка." << std::endl;
    }
    return 1;
}
