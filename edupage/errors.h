#pragma once
// The errors the EduPage client raises. They are not the program's own
// TessalyError: the bridge shows them with their kind name in front ("BadCredentials"
// is how it recognises a refused login). Messages are for the student and never
// contain a password, a cookie or the session hash.

#include <stdexcept>

namespace edupage {

// Base of every error of this library.
class EdupageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The site refused the user name or password.
class BadCredentials : public EdupageError {
 public:
  BadCredentials() : EdupageError("EduPage 用户名或密码错误") {}
};

// The site refused the login for another reason (an outdated login form, a
// locked account).
class LoginFailed : public EdupageError {
 public:
  using EdupageError::EdupageError;
};

// The site no longer knows the session (it answered with its login page), or
// nobody logged in yet: a new login is needed.
class SessionExpired : public EdupageError {
 public:
  SessionExpired() : EdupageError("EduPage 登录已过期, 需要重新登录") {}
  using EdupageError::EdupageError;
};

// The site answered with something this client cannot read.
class ProtocolError : public EdupageError {
 public:
  using EdupageError::EdupageError;
};

}  // namespace edupage
