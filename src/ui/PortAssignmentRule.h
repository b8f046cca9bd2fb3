#pragma once
// What a confirmed port assignment does to a service record: from the record's current
// state and the operator's listening choice, its new state and the action code that
// tells the registry what to do with the record's local listener (0 none, 1 start,
// 2 stop, 3 restart on the new port).
struct PortAssignmentDecision {
    int newState;
    int actionCode;
    bool operator==(const PortAssignmentDecision&) const = default;
};

// listen: "有効" chosen; portChanged: the dialog's port differs from the one it opened with.
PortAssignmentDecision decidePortAssignment(bool listen, int currentState, bool portChanged);
