// A fleet of recordings as one dataset: each recording exported into a shard of its own (DIR/<shard>/, a
// dataset as --dataset writes it), written under a name unique to the attempt and renamed when whole, and
// the top-level index (labels.jsonl, summary.json) rebuilt from the complete shards. truckcast-read
// --shard and --index and Python's export_datasets all go through here, so they make the same dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/dataset.h"
#include "reader/pipeline.h"

namespace reader {

// A shard's name: letters, digits, '-', '_' and '.', not starting with '.', at most 128 bytes. Returns
// the reason it is not one, or "".
std::string shardNameProblem(const std::string& name);

struct ShardRequest {
  PipelineOptions pipeline;  // its inputs are the shard's recording(s)
  DatasetOptions dataset;    // its directory is the fleet's; overwrite is not used
  std::string shard;
  bool checkOnly = false;      // only say whether the shard is complete and current
  std::function<void()> poll;  // called now and then while the export runs (a Ctrl-C check); may throw
};

enum class ShardStatus {
  Kept,      // complete already, for the same recordings (size, modification time) and options
  Needed,    // checkOnly: it would be exported
  Exported,  // written now
  Failed,    // a recording could not be read, or gave no frame: no shard (an earlier one is left as it was)
};
const char* shardStatusName(ShardStatus status);  // "kept", "needed", "exported", "failed"

struct ShardOutcome {
  ShardStatus status = ShardStatus::Failed;
  std::string message;  // for Failed: what could not be read, naming the recording
};

// Exports the shard unless it is complete and current. A failure to read a recording is an outcome;
// a failure of the file system (a full disk) throws std::runtime_error naming the path; either way the
// attempt's temporary folder is removed (a killed attempt's is swept by writeFleetIndex).
ShardOutcome exportShard(const ShardRequest& request);

// Records that the shard failed, for the index to list (DIR/.failures/<shard>.json, as exportShard records
// a recording that cannot be read): for a task that died or raised before it could say so itself (a
// worker killed more often than its scheduler retries, a process pool broken by a killed process).
// Exporting the shard later clears it. Throws std::runtime_error when the file system refuses.
void recordShardFailure(const std::string& directory, const std::string& shard,
                        const std::vector<std::string>& recordings, const std::string& message);

// Rebuilds DIR/labels.jsonl (every label of the complete shards, with its shard and recording),
// DIR/summary.json and DIR/index.html (reader/fleet_page.h) from the shards, each under a temporary
// name renamed into place, after removing what killed attempts left. Throws std::runtime_error when the
// file system refuses.
void writeFleetIndex(const std::string& directory);

}  // namespace reader
