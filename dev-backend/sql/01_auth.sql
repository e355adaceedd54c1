-- Accounts and sessions of the auth API. Only the Node service (as superuser) reads
-- these; the data API roles have no access to the schema.
create schema auth;
revoke all on schema auth from public;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text unique check (email is null or email = lower(email)),
  -- E.164, e.g. +923001234567; the sign-in paths normalise what people type
  phone text unique check (phone is null or phone ~ '^\+[0-9]{8,15}$'),
  -- bcrypt hash made by crypt(); the password itself is never stored
  encrypted_password text not null,
  user_metadata jsonb not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_sign_in_at timestamptz,
  check (email is not null or phone is not null)
);

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz,
  revoked_at timestamptz
);
create index sessions_user on auth.sessions (user_id);

-- Single-use refresh tokens. Only a SHA-256 of each token is kept.
create table auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  parent_hash text,
  created_at timestamptz not null default now(),
  used_at timestamptz
);
create index refresh_tokens_session on auth.refresh_tokens (session_id);
