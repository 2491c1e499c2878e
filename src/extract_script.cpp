// Extraction script writer. Every value from the trace or the command line
// is escaped for its attribute; the password is written in plain text, as
// rowprobe needs it and the header warns.
#include "extract_script.h"

#include <string>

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

enum class ElementKind { table, view, procedure };

ElementKind elementKindOf(std::string_view objectType) {
  if (objectType == "TABLE" || objectType == "INVALID") return ElementKind::table;
  if (objectType == "VIEW") return ElementKind::view;
  return ElementKind::procedure;
}

// `name` as a delimited identifier: in double quotes, inner ones doubled,
// so that no name can change what the query does.
void appendDelimitedIdentifier(std::string& out, std::string_view name) {
  out += '"';
  for (std::size_t quote; (quote = name.find('"')) != std::string_view::npos; name.remove_prefix(quote + 1)) {
    out.append(name.substr(0, quote + 1)).append(1, '"');
  }
  out.append(name).append(1, '"');
}

// `query` is scratch space, kept between objects.
void appendObjectLine(std::string& out, const CacheObject& object, std::string_view maxrows, std::string& query) {
  const ElementKind kind = elementKindOf(object.objectType);
  query = kind == ElementKind::procedure ? "call " : "select * from ";
  appendDelimitedIdentifier(query, object.objectName);

  out += kind == ElementKind::table ? "    <table" : kind == ElementKind::view ? "    <view" : "    <procedure";
  out += " name=\"";
  appendXmlEscaped(out, object.objectName);
  out += "\" sql=\"";
  appendXmlEscaped(out, query);
  out += "\" maxrows=\"";
  out += maxrows;
  out += "\"/>\n";
}

void appendDatabaseStart(std::string& out, const CacheObject& object,
                         const std::vector<PasswordRule>& passwordRules) {
  out += "  <database connectionString=\"";
  appendXmlEscaped(out, object.connectionString);
  out += "\" password=\"";
  appendXmlEscaped(out, selectPassword(passwordRules, object.connectionString));
  out += "\" dbtype=\"";
  appendXmlEscaped(out, object.dbtype);
  out += "\">\n";
}

void appendDumpLine(std::string& out, const ScriptSettings& settings) {
  out += "  <dump filename=\"";
  appendXmlEscaped(out, settings.baseName);
  out += ".xdb\" replicateScript=\"";
  appendXmlEscaped(out, settings.baseName);
  out += ".replicate.xml\" drop=\"true\" randomize=\"";
  out += settings.randomize ? "true" : "false";
  out += "\"/>\n";
}

}  // namespace

bool writeExtractScript(std::FILE& out, const CacheObjectList& objects, const ScriptSettings& settings) {
  OutputBuffer buffer(out);
  std::string& text = buffer.text();
  text += kHeader;
  const std::string maxrows = std::to_string(settings.rowCount);
  std::string query;
  const CacheObject* elementOpener = nullptr;  // the record that opened the open element
  for (const CacheObject& object : objects) {
    if (elementOpener == nullptr || elementOpener->connectionString != object.connectionString) {
      if (elementOpener != nullptr) text += kDatabaseEnd;
      appendDatabaseStart(text, object, settings.passwordRules);
      elementOpener = &object;
    }
    appendObjectLine(text, object, maxrows, query);
    buffer.lineDone();
  }
  if (elementOpener != nullptr) text += kDatabaseEnd;
  appendDumpLine(text, settings);
  text += kScriptEnd;
  return buffer.finish();
}
