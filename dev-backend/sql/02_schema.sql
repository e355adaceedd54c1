-- The shop's tables. Every table the counter pulls has `updated_at` kept by a trigger
-- and an index on (updated_at, id) for the keyset cursor.

create function app.touch_updated_at() returns trigger
language plpgsql as $$
begin
  -- A writer that sets updated_at itself (tests, imports) keeps its value.
  if new.updated_at is not distinct from old.updated_at then
    new.updated_at := clock_timestamp();
  end if;
  return new;
end $$;

create table public.orgs (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  currency_code text not null default 'PKR',
  timezone text not null default 'Asia/Karachi',
  data_reset_at timestamptz,
  address text,
  phone text,
  receipt_footer text,
  drug_licence_no text,
  ntn text,
  strn text,
  terms_text text,
  logo_id uuid,
  invoice_prefix text not null default 'INV-',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table public.org_members (
  org_id uuid not null references public.orgs on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  -- owner, manager, cashier, pharmacist, viewer, ...; null counts as cashier
  role text,
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (org_id, user_id)
);
create index org_members_user on public.org_members (user_id);

create table public.products (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs on delete cascade,
  name text not null,
  salt text,
  manufacturer text,
  barcode text,
  pack_size text,
  category text,
  is_active boolean default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (id, org_id)
);

create table public.batches (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null,
  product_id uuid not null,
  batch_no text not null,
  exp_date date not null,
  qty_remaining integer not null default 0,
  purchase_price_minor bigint,
  sale_price_minor bigint not null check (sale_price_minor >= 0),
  currency_code text not null default 'PKR',
  is_active boolean default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  -- a batch always belongs to a product of the same shop
  foreign key (product_id, org_id) references public.products (id, org_id) on delete cascade
);
create index batches_product on public.batches (product_id);

create table public.parties (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs on delete cascade,
  type text not null default 'customer',
  name text not null,
  phone text,
  credit_limit_minor bigint,
  -- what the customer owed before the shop started billing here
  opening_balance_minor bigint not null default 0,
  is_active boolean default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (id, org_id)
);

create table public.tax_rules (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs on delete cascade,
  name text not null,
  rate_bps integer not null,
  applies_to text not null default 'all',
  is_active boolean default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- No uniqueness on (org_id, doc_type): a shop with two sale formats is a state the
-- counter must survive, so tests need to be able to make it.
create table public.bill_formats (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs on delete cascade,
  doc_type text not null,
  look text,
  show jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index bill_formats_org on public.bill_formats (org_id, doc_type);

-- Bills accepted by the server (from counters or the back office).
create table public.bills (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs on delete cascade,
  client_uuid uuid,
  invoice_no text not null,
  provisional_no text,
  party_id uuid references public.parties on delete set null,
  payment_method text not null,
  subtotal_minor bigint not null,
  discount_minor bigint not null default 0,
  tax_minor bigint not null default 0,
  total_minor bigint not null,
  paid_minor bigint not null,
  cash_given_minor bigint,
  change_minor bigint,
  currency_code text not null,
  billing_name text,
  notes text,
  source text not null default 'counter',
  created_at timestamptz not null,
  received_at timestamptz not null default now(),
  created_by uuid references auth.users on delete set null,
  updated_at timestamptz not null default now(),
  unique (org_id, client_uuid),
  unique (org_id, invoice_no)
);
create index bills_party on public.bills (party_id) where party_id is not null;

create table public.bill_lines (
  id uuid primary key default gen_random_uuid(),
  bill_id uuid not null references public.bills on delete cascade,
  org_id uuid not null,
  line_no integer not null,
  -- no foreign keys: a line records what was sold even after the item is deleted
  product_id uuid not null,
  batch_id uuid not null,
  product_name text not null,
  batch_no text,
  qty integer not null,
  unit_price_minor bigint not null,
  line_total_minor bigint not null,
  updated_at timestamptz not null default now()
);
create index bill_lines_bill on public.bill_lines (bill_id);

-- Money received: at the counter with a bill, or later against a customer's account.
create table public.payments (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs on delete cascade,
  bill_id uuid references public.bills on delete cascade,
  party_id uuid references public.parties on delete cascade,
  method text not null,
  amount_minor bigint not null check (amount_minor >= 0),
  received_at timestamptz not null default now(),
  created_by uuid references auth.users on delete set null,
  updated_at timestamptz not null default now()
);
create index payments_party on public.payments (party_id) where party_id is not null;

create table public.invoice_counters (
  org_id uuid primary key references public.orgs on delete cascade,
  last_no bigint not null
);

-- Refused bills that counters reported to the back office.
create table public.bill_problem_reports (
  id bigserial primary key,
  org_id uuid not null references public.orgs on delete cascade,
  user_id uuid references auth.users on delete set null,
  client_uuid uuid not null,
  provisional_no text,
  error text,
  attempts integer,
  total_minor bigint,
  currency text,
  app_version text,
  times_reported integer not null default 1,
  first_reported_at timestamptz not null default now(),
  last_reported_at timestamptz not null default now(),
  unique (org_id, client_uuid)
);

-- The back office's navigation model per shop (served at /api/desktop/nav).
create table public.desktop_nav (
  org_id uuid primary key references public.orgs on delete cascade,
  model jsonb not null,
  updated_at timestamptz not null default now()
);

create table public.org_logos (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.orgs on delete cascade,
  media_type text not null,
  data bytea not null,
  created_at timestamptz not null default now()
);
alter table public.orgs
  add foreign key (logo_id) references public.org_logos on delete set null;

-- Keyset cursor indexes. A cursor filter under row-level security cannot use an
-- (org_id, updated_at, id) index, so the pair leads.
create index products_sync on public.products (updated_at, id);
create index batches_sync on public.batches (updated_at, id);
create index parties_sync on public.parties (updated_at, id);
create index tax_rules_sync on public.tax_rules (updated_at, id);
create index products_org on public.products (org_id);
create index batches_org on public.batches (org_id);
create index parties_org on public.parties (org_id);
create index tax_rules_org on public.tax_rules (org_id);

do $$
declare t text;
begin
  foreach t in array array['orgs','org_members','products','batches','parties','tax_rules',
                           'bill_formats','bills','bill_lines','payments','desktop_nav']
  loop
    execute format('create trigger touch_updated_at before update on public.%I
                    for each row execute function app.touch_updated_at()', t);
  end loop;
end $$;
