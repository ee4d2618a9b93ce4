#pragma once

// Holds a TCP port the way another program would, until destroyed.
class PortHolder {
public:
    // family AF_INET or AF_INET6 (dual-stack); address in text form
    PortHolder(int family, const char *address, int port);
    ~PortHolder();
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;
    bool bound = false;

private:
    int fd = -1;
};
