#pragma once
// The owner of a relay stream: told of accept, connect, close and error events. The
// kind is passed by value, so the owner holds its own copy and may destroy the stream
// (and the pair around it) inside any of these calls.
#include <string>

class CTcpSockStreamParent {
public:
    virtual ~CTcpSockStreamParent() = default;
    virtual void notifyOnAccept(int index, std::string kind) = 0;
    virtual void notifyOnConnect(int index, std::string kind) = 0;
    virtual void notifyOnClose(int index, std::string kind) = 0;
    virtual void notifyOnError(int index, std::string kind, int error) = 0;
};
