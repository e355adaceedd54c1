-- Row-level security by the caller's token. The data API puts the verified claims
-- into request.jwt.claims; without a token that setting may be '' rather than null.

create function app.current_user_id() returns uuid
language sql stable as $$
  select case
           when c ->> 'sub' ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
           then (c ->> 'sub')::uuid
         end
    from (select nullif(current_setting('request.jwt.claims', true), '')::jsonb as c) s
$$;

-- Shops in which the caller is an active member. Security definer so that policies
-- on org_members do not recurse into themselves.
create function app.active_org_ids() returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  select m.org_id from public.org_members m
   where m.user_id = app.current_user_id() and m.is_active
$$;

create function app.member_role(p_org uuid, out is_member boolean, out role text)
language sql stable security definer set search_path = public, pg_temp as $$
  select count(*) > 0, min(m.role) from public.org_members m
   where m.org_id = p_org and m.user_id = app.current_user_id() and m.is_active
$$;

grant execute on function app.current_user_id() to anon, authenticated;
grant execute on function app.active_org_ids() to anon, authenticated;

grant usage on schema public to anon, authenticated;

-- Reads are granted to anon as well: row-level security then answers an empty list,
-- as the hosted server does, instead of a permission error.
do $$
declare t text;
begin
  foreach t in array array['orgs','org_members','products','batches','parties','tax_rules',
                           'bill_formats','bills','bill_lines','payments']
  loop
    execute format('alter table public.%I enable row level security', t);
    execute format('grant select on public.%I to anon, authenticated', t);
  end loop;
  foreach t in array array['products','batches','parties','tax_rules','bill_formats',
                           'bills','bill_lines','payments']
  loop
    execute format('create policy member_read on public.%I for select to authenticated
                    using (org_id in (select app.active_org_ids()))', t);
  end loop;
end $$;

create policy member_read on public.orgs for select to authenticated
  using (id in (select app.active_org_ids()));

-- A user sees their own memberships (also inactive ones) and their colleagues'.
create policy member_read on public.org_members for select to authenticated
  using (user_id = app.current_user_id() or org_id in (select app.active_org_ids()));

-- Server-only tables: no access for the data API roles at all.
do $$
declare t text;
begin
  foreach t in array array['invoice_counters','bill_problem_reports','desktop_nav','org_logos']
  loop
    execute format('alter table public.%I enable row level security', t);
    execute format('revoke all on public.%I from anon, authenticated', t);
  end loop;
end $$;
