#pragma once
// Text that goes into ClickHouse SQL. The server (18.16) has no query
// parameters, so every value reaches a query as a literal made by
// QuoteSqlString, and every table name is checked before it is used.
#include <string>
#include <string_view>

// s as a ClickHouse string literal, quotes included, that the server reads
// back as exactly these bytes. Backslash and quote are escaped; every byte
// below 0x20, 0x7F and every byte from 0x80 up is written as \xHH, so NUL,
// line breaks and invalid UTF-8 pass unchanged and the literal is plain
// printable ASCII.
std::string QuoteSqlString(std::string_view s);

// One part of a name: one or more of A-Z, a-z, 0-9 and _.
bool IsValidIdentifier(std::string_view name);
// "table" or "database.table", each part an identifier.
bool IsValidTableName(std::string_view name);
// A valid table name in back quotes part by part (`db`.`table`), so that a
// part may also begin with a digit or be a keyword; "" for an invalid name.
std::string QuoteTableName(std::string_view name);
