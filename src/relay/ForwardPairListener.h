#pragma once
// The owner of consumer pairs (the connect service controller): told when the relay
// side connects and when either side closes or fails. It may destroy the pair inside
// any of these calls. Each operation does nothing unless overridden.
#include <string>

class CForwardPairListener {
public:
    virtual ~CForwardPairListener() = default;
    virtual void notifyOnForwardConnect(int /*reqID*/, int /*sessionID*/, std::string /*kind*/) {}
    virtual void notifyOnForwardClose(int /*reqID*/, int /*sessionID*/, std::string /*kind*/) {}
    virtual void notifyOnForwardError(int /*reqID*/, int /*sessionID*/, std::string /*kind*/, int /*error*/) {}
};
