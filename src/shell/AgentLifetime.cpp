/*
 * Runs the agent once. The instances are created, the operator is made, run to its end and
 * finished, then the instances are destroyed. running_ lets exit requests through only while the
 * operator's run is active.
 */
#include "shell/AgentLifetime.h"

#include "control/ControlConManager.h"
#include "control/MsgLogManager.h"
#include "services/ConnectServiceManager.h"
#include "services/PublicServiceManager.h"

AgentLifetime::AgentLifetime(OperatorFactory makeOperator) : makeOperator_(std::move(makeOperator)) {}

AgentLifetime::~AgentLifetime() = default;

void AgentLifetime::createInstances() {
    CMsgLogManager::getInstance();
    CControlConManager* control = CControlConManager::getInstance();
    CPublicServiceManager* publicServices = CPublicServiceManager::getInstance();
    CConnectServiceManager* registry = CConnectServiceManager::getInstance();
    // The control manager gets its entry points only after both service managers exist.
    control->setEntryPoints(registry, publicServices);
}

void AgentLifetime::destroyInstances() {
    // From here on the Center's messages reach no service manager.
    if (CControlConManager* control = CControlConManager::instanceIfAlive()) control->setEntryPoints(nullptr, nullptr);
    CConnectServiceManager::destroyInstance();
    CPublicServiceManager::destroyInstance();
    CControlConManager::destroyInstance();
    CMsgLogManager::destroy();
}

int AgentLifetime::run(const StartOptions& options, EventLoop& loop) {
    createInstances();
    // With no factory, or a factory that returns null, no operator runs: the instances are created
    // and then destroyed at once.
    if (makeOperator_) operator_ = makeOperator_(options, loop);
    if (operator_) {
        running_ = true;
        operator_->run(loop);
        // running_ is cleared before finish, so a later requestExit never reaches an operator that
        // has ended.
        running_ = false;
        operator_->finish();
    }
    destroyInstances();
    return 0;
}

void AgentLifetime::requestExit() {
    if (running_) operator_->requestEnd();
}
