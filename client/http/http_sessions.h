// The HTTP sessions of the process that have a pull thread, so that the
// interpreter's exit can stop them all: a pull thread must not hand a reply
// to Python once the interpreter is finalising.
#pragma once

#include <memory>

class HttpContext;

// Enrols a session whose pull thread is about to start. False once
// StopHttpSessions has run: no session starts pulling after it.
bool EnrolHttpSession(const std::shared_ptr<HttpContext>& session);
// Forgets a session that has stopped.
void LeaveHttpSessions(const HttpContext* session);
// Stops every enrolled session (no "end" is sent) and joins their pull
// threads, once; later enrolments are refused. Detached from Python.
void StopHttpSessions();
