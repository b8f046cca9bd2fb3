#pragma once
// The owner of provider pairs (the public service manager): told of each side's
// connect, close and error. It may destroy the pair inside any of these calls.
#include <string>

class CConnectPairListener {
public:
    virtual ~CConnectPairListener() = default;
    virtual void notifyOnClosePair(int sessionID, std::string kind) = 0;
    virtual void notifyOnConnectPair(int sessionID, std::string kind) = 0;
    virtual void notifyOnErrorPair(int sessionID, std::string kind, int error) = 0;
};
