#pragma once
// What the start of a consumer session needs of the controller that owns the pairs:
// its pairs in creation order, its listening stream, the removal of a pair and its
// change notification.
#include <memory>
#include <vector>

class CForwardPair;
class CTcpSockStream;

class CForwardPairOwner {
public:
    virtual ~CForwardPairOwner() = default;
    virtual const std::vector<std::unique_ptr<CForwardPair>>& pairs() const = 0;
    // The listening stream the waiting local connections queue on; null when not listening.
    virtual CTcpSockStream* listenStream() = 0;
    // Destroys the pair and takes it out of the list.
    virtual void removePair(const CForwardPair& pair) = 0;
    virtual void notifyPairsChanged() = 0;
};
