#pragma once
// The bridge methods of the setup wizard (wizard_status .. wizard_finish) and
// of the settings page (ddl_dismiss .. connection_test).

namespace tessalykit {

class Api;
class AccountsService;
class CoursesService;
class EdupageService;

void register_wizard_methods(Api& api, AccountsService& accounts, EdupageService& edupage);
void register_settings_methods(Api& api, AccountsService& accounts, CoursesService& courses);

}  // namespace tessalykit
