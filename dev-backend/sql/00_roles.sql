-- Roles of the data API and the private schemas. Runs once on a fresh cluster.

-- The data API connects as `authenticator` and switches to the role named in the
-- caller's token (or `anon` without one). NOINHERIT keeps it from using their rights
-- without switching.
create role anon nologin noinherit;
create role authenticated nologin noinherit;
create role authenticator login noinherit;
grant anon to authenticator;
grant authenticated to authenticator;
alter role authenticator set statement_timeout = '15s';

create schema extensions;
create extension pgcrypto with schema extensions;

-- Helpers for policies and remote procedures live outside `public`, so the data API
-- never offers them as callable procedures.
create schema app;
revoke all on schema app from public;
grant usage on schema app to anon, authenticated;

-- Functions are executable by everyone unless revoked: start from nothing and grant
-- each one on purpose.
alter default privileges revoke execute on functions from public;
revoke execute on all functions in schema public from public;
