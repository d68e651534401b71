#pragma once
// The traffic report as one HTML file that opens in any browser, from a mail
// or a web folder: no script, no font and nothing else from the network (its
// content security policy forbids them as well), the charts inline SVG, and
// everything readable without JavaScript. Numbers carry their exact value in
// a data-n attribute beside the readable text.
#include <string>
#include <string_view>

#include "ReportData.h"

// The page.
std::string HtmlReport(const ReportData& data);

// Writes the page to path whole or not at all (a link at path is replaced,
// never written through). False with error set when it could not.
bool WriteHtmlReport(const ReportData& data, const std::string& path, std::string& error);

// Log text as HTML text or attribute value: & < > " ' as references, a byte
// that is no UTF-8 as its Latin-1 character, and control characters (C0, DEL
// and C1, whether well-formed or not) as \xNN, as the terminal shows them.
std::string HtmlText(std::string_view bytes);
