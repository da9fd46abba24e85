// SPDX-License-Identifier: Apache-2.0
// Snapshots of the agent's two files, taken before every change.
#pragma once

namespace snmpusers {

// InitBackupConf: true when both backups hold a fresh, complete copy.
bool take_backups();

struct FileText;
class ChangePlan;
// The snapshots of InitBackupConf as the first writes of a plan.
void plan_snapshots(ChangePlan& plan, const FileText& users, const FileText& store);

}  // namespace snmpusers
