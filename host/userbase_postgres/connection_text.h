// What of a PostgreSQL connection text may be shown: the text as the sysop
// wrote it, every password in it masked. The masking reads the text itself,
// not libpq's parse of it, so that a text libpq refuses is masked as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::host::userbase_postgres {

// The text with each password in it replaced by "***": a URI's userinfo
// after its ':', and the value of every key that ends in "password"
// (password=, sslpassword=), as a keyword or as a URI query parameter. Where
// the text's form is in doubt, more is masked rather than less.
std::string MaskPasswords(std::string_view connectionText);

// The passwords MaskPasswords masks, as written and as libpq reads them
// (percent codes and quotes undone), to be taken out of any message that
// might quote them.
std::vector<std::string> PasswordsIn(std::string_view connectionText);

// libpq's message on a text it cannot parse, without what it quotes of the
// text (which may be the password), and a hint where one helps.
std::string ParseProblem(std::string_view libpqMessage);

}  // namespace tolvane::host::userbase_postgres
