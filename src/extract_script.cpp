// Extraction script writer. Every value from the trace or the command line
// is escaped for its attribute; the password is written in plain text, as
// rowprobe needs it and the header warns.
#include "extract_script.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "fallback_password.h"
#include "output_buffer.h"
#include "password_rules.h"
#include "xml_escape.h"

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- -->\n"
    "<!-- You can use this script to extract tabular data as interpreted by Orvask products. -->\n"
    "<!-- It is preferred that you use the database vendor supplied tools to extract this data if possible. -->\n"
    "<!-- Run this script using the command: rowprobe -o (scriptfile) -->\n"
    "<!-- table info will be dumped to the file (scriptfile).out.xml -->\n"
    "<!-- WARNING! This script may contain password info -->\n"
    "<!-- -->\n"
    "<ExtractDatabase>\n";
constexpr std::string_view kDatabaseEnd = "  </database>\n";
constexpr std::string_view kScriptEnd = "</ExtractDatabase>\n";

// From how many rules a piece remembers the password chosen for each
// connection string: on W2 (47,505 elements, one thread, a 15-core AMD
// EPYC VM, family 25) remembering cost 0.7 ms with 0 to 4 rules and saved
// 4.5 ms with 16.
constexpr std::size_t kRulesWorthRemembering = 8;

// A record's markup, at most: an element's end, its start and the longest
// object line, but for their fields, password and maxrows.
constexpr std::size_t kRecordMarkupBytes = 138;

enum class ElementKind { table, view, procedure };

ElementKind elementKindOf(std::string_view objectType) {
  if (objectType == "TABLE" || objectType == "INVALID") return ElementKind::table;
  if (objectType == "VIEW") return ElementKind::view;
  return ElementKind::procedure;
}

// The query that reads the object, escaped as it is written: the name is a
// delimited identifier, in double quotes with inner ones doubled, so that no
// name can change what the query does. `select * from "we""ird"` is written
// `select * from &quot;we&quot;&quot;ird&quot;`.
void appendEscapedQuery(OutputBuffer& out, ElementKind kind, std::string_view name) {
  out.append(kind == ElementKind::procedure ? "call &quot;" : "select * from &quot;");
  for (std::size_t quote; (quote = name.find('"')) != std::string_view::npos; name.remove_prefix(quote + 1)) {
    appendXmlEscaped(out, name.substr(0, quote));
    out.append("&quot;&quot;");
  }
  appendXmlEscaped(out, name);
  out.append("&quot;");
}

void appendObjectLine(OutputBuffer& out, const CacheObject& object, std::string_view maxrows) {
  const ElementKind kind = elementKindOf(object.objectType);
  out.append(kind == ElementKind::table  ? "    <table name=\""
             : kind == ElementKind::view ? "    <view name=\""
                                         : "    <procedure name=\"");
  appendXmlEscaped(out, object.objectName);
  out.append("\" sql=\"");
  appendEscapedQuery(out, kind, object.objectName);
  out.append("\" maxrows=\"");
  out.append(maxrows);
  out.append("\"/>\n");
}

void appendDatabaseStart(OutputBuffer& out, const CacheObject& object, std::string_view password) {
  out.append("  <database connectionString=\"");
  appendXmlEscaped(out, object.connectionString);
  out.append("\" password=\"");
  appendXmlEscaped(out, password);
  out.append("\" dbtype=\"");
  appendXmlEscaped(out, object.dbtype);
  out.append("\">\n");
}

void appendDumpLine(OutputBuffer& out, const ScriptSettings& settings) {
  out.append("  <dump filename=\"");
  appendXmlEscaped(out, settings.baseName);
  out.append(".xdb\" replicateScript=\"");
  appendXmlEscaped(out, settings.baseName);
  out.append(".replicate.xml\" drop=\"true\" randomize=\"");
  out.append(settings.randomize ? "true" : "false");
  out.append("\"/>\n");
}

}  // namespace

// Each field escaped once, a byte to an entity at most; the name a second
// time in its query, where a quote is doubled: two entities.
std::size_t ScriptRecordBound::of(std::size_t textBytes, std::size_t nameBytes) const {
  return kLongestEntity * (textBytes + 2 * nameBytes) + markupBytes;
}

ScriptRecordBound scriptRecordBound(const ScriptSettings& settings) {
  std::size_t longestPassword = kFallbackPassword.size();
  for (const PasswordRule& rule : settings.passwordRules) {
    longestPassword = std::max(longestPassword, rule.password.size());
  }
  return {kRecordMarkupBytes + std::to_string(settings.rowCount).size() + kLongestEntity * longestPassword};
}

bool writeExtractScript(std::FILE& out, const CacheObjectList& objects, const ScriptSettings& settings,
                        const OutputSettings& output) {
  const std::string maxrows = std::to_string(settings.rowCount);
  // A record opens an element unless the one before it has its connection string.
  const auto format = [&](std::size_t begin, std::size_t end, OutputBuffer& buffer) {
    // Each choice walks every rule, and the elements of a trace come back to
    // a few data sources: under many rules a piece chooses once for each
    // connection string (91,158 elements of 7 data sources under 115,968
    // rules that match none took 47 s on one thread, each choosing).
    std::unordered_map<std::string_view, std::string_view> passwords;
    for (std::size_t place = begin; place < end; ++place) {
      const CacheObject& object = objects[place];
      if (place == 0 || objects[place - 1].connectionString != object.connectionString) {
        if (place != 0) buffer.append(kDatabaseEnd);
        std::string_view password;
        if (settings.passwordRules.size() < kRulesWorthRemembering) {
          password = selectPassword(settings.passwordRules, object.connectionString);
        } else {
          const auto [chosen, isNew] = passwords.try_emplace(object.connectionString);
          if (isNew) chosen->second = selectPassword(settings.passwordRules, object.connectionString);
          password = chosen->second;
        }
        appendDatabaseStart(buffer, object, password);
      }
      appendObjectLine(buffer, object, maxrows);
      buffer.lineDone();
    }
  };
  OutputBuffer tail;
  if (objects.size() != 0) tail.append(kDatabaseEnd);
  appendDumpLine(tail, settings);
  tail.append(kScriptEnd);
  const ScriptRecordBound bound = scriptRecordBound(settings);
  const RecordSizes sizes{[&objects, bound](std::size_t place) {
                            return bound.of(objects[place].text.size(), objects[place].objectName.size());
                          },
                          bound.of(objects.longestText(), objects.longestName())};
  return writeRecords(out, kHeader, objects.size(), tail.text(), format, sizes, output);
}
