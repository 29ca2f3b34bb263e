#pragma once

#include "tools/MCPTool.h"

#include <QSet>
#include <QString>

// Which of a server's listed tools the agents may get, and which of them change
// data. A built-in server names its tools, and among them its write tools; a
// custom server takes every tool (or only the read-only ones), and there a tool
// writes unless it says it only reads.
struct ToolPolicy
{
    enum class Kind {
        Only,     // the tools named in `names`
        ReadOnly, // the tools that report readOnly
        All,      // every tool
    };

    static ToolPolicy only(QSet<QString> names, QSet<QString> writes = {})
    {
        return {Kind::Only, std::move(names), std::move(writes)};
    }
    static ToolPolicy readOnly() { return {Kind::ReadOnly, {}, {}}; }
    static ToolPolicy all() { return {Kind::All, {}, {}}; }

    Kind kind = Kind::All;
    QSet<QString> names;  // Only: the admitted names, compared exactly
    QSet<QString> writes; // Only: those of the names that change data

    // The policy admits the tool (before the write check).
    bool allows(const MCPTool &tool) const
    {
        switch (kind) {
        case Kind::Only:
            return names.contains(tool.name);
        case Kind::ReadOnly:
            return tool.readOnly;
        case Kind::All:
            return true;
        }
        return false;
    }
    // The tool changes data: named a write tool, or, where the server decides,
    // not marked read-only.
    bool changesData(const MCPTool &tool) const
    {
        switch (kind) {
        case Kind::Only:
            return writes.contains(tool.name);
        case Kind::ReadOnly:
            return false;
        case Kind::All:
            return !tool.readOnly;
        }
        return true;
    }

    friend bool operator==(const ToolPolicy &, const ToolPolicy &) = default;
};
