-- Remote procedures of the data API.

-- What each customer of a shop owes: opening balance plus billed totals minus money
-- received (zero or negative when nothing is owed). Internal: no membership check.
create function app.party_balances(p_org_id uuid)
returns table (party_id uuid, balance_minor bigint)
language sql stable security definer set search_path = public, pg_temp as $$
  select p.id, (p.opening_balance_minor + coalesce(b.billed, 0) - coalesce(y.received, 0))::bigint
    from public.parties p
    left join (select bl.party_id as pid, sum(bl.total_minor) as billed
                 from public.bills bl
                where bl.org_id = p_org_id and bl.party_id is not null
                group by bl.party_id) b on b.pid = p.id
    left join (select pm.party_id as pid, sum(pm.amount_minor) as received
                 from public.payments pm
                where pm.org_id = p_org_id and pm.party_id is not null
                group by pm.party_id) y on y.pid = p.id
   where p.org_id = p_org_id and p.type in ('customer', 'both')
$$;

-- Customers who owe the shop something, for the counter's credit check.
create function public.get_debtors(p_org_id uuid)
returns table (party_id uuid, balance_minor bigint)
language plpgsql stable security definer set search_path = public, pg_temp as $$
begin
  if not (select r.is_member from app.member_role(p_org_id) r) then
    raise exception 'NOT_ORG_MEMBER: not an active member of this shop' using errcode = '42501';
  end if;
  return query
    select b.party_id, b.balance_minor from app.party_balances(p_org_id) b
     where b.balance_minor > 0
     order by b.party_id;
end $$;

revoke execute on function public.get_debtors(uuid) from public;
grant execute on function public.get_debtors(uuid) to authenticated;

-- Takes one bill recorded offline at a counter. The messages of refusals begin with
-- a fixed code that the counter reads; everything else about the bill is checked
-- against the server's own catalog. The same client id always answers the bill made
-- for it the first time.
create function public.ingest_offline_bill(
  p_org_id text,
  p_client_uuid text default null,
  p_lines jsonb default null,
  p_discount_minor bigint default 0,
  p_method text default null,
  p_paid_minor bigint default 0,
  p_party_id text default null,
  p_created_at text default null,
  p_provisional_no text default null,
  p_billing_name text default null,
  p_notes text default null,
  p_cash_given_minor bigint default null
) returns jsonb
language plpgsql volatile security definer set search_path = public, pg_temp as $$
declare
  uuid_re constant text := '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$';
  v_uid uuid := app.current_user_id();
  v_org uuid;
  v_client uuid;
  v_member record;
  v_existing record;
  v_org_row record;
  v_line jsonb;
  v_n integer := 0;
  v_qty bigint;
  v_num numeric;
  v_num_total numeric;
  v_price bigint;
  v_line_total bigint;
  v_batch record;
  v_name text;
  v_lines jsonb := '[]';
  v_subtotal bigint := 0;
  v_discount bigint := coalesce(p_discount_minor, 0);
  v_paid bigint := coalesce(p_paid_minor, 0);
  v_total bigint;
  v_party uuid;
  v_created timestamptz;
  v_seq bigint;
  v_invoice text;
  v_bill uuid := gen_random_uuid();
begin
  if v_uid is null then
    raise exception 'NOT_ORG_MEMBER: no signed-in user' using errcode = 'P0001';
  end if;

  if p_client_uuid is null or btrim(p_client_uuid) = '' or lower(p_client_uuid) !~ uuid_re then
    raise exception 'MISSING_CLIENT_UUID: the bill has no valid client id' using errcode = 'P0001';
  end if;
  v_client := p_client_uuid::uuid;

  if p_org_id is null or lower(p_org_id) !~ uuid_re then
    raise exception 'NOT_ORG_MEMBER: not an active member of this shop' using errcode = 'P0001';
  end if;
  v_org := p_org_id::uuid;
  select * into v_member from app.member_role(v_org);
  if not v_member.is_member then
    raise exception 'NOT_ORG_MEMBER: not an active member of this shop' using errcode = 'P0001';
  end if;

  -- One upload of a client id at a time; a retry (say after a lost answer) then finds
  -- the bill the first upload made.
  perform pg_advisory_xact_lock(hashtextextended(v_org::text || '/' || v_client::text, 0));
  select b.id, b.invoice_no into v_existing
    from public.bills b where b.org_id = v_org and b.client_uuid = v_client;
  if found then
    return jsonb_build_object('invoice_no', v_existing.invoice_no, 'bill_id', v_existing.id,
                              'duplicate', true);
  end if;

  if coalesce(v_member.role, 'cashier') not in ('owner', 'admin', 'manager', 'cashier',
                                                 'pharmacist', 'salesman') then
    raise exception 'NOT_STAFF: the role % may not bill', coalesce(v_member.role, '')
      using errcode = 'P0001';
  end if;

  if length(coalesce(p_billing_name, '')) > 120 then
    raise exception 'FIELD_TOO_LONG: billing name longer than 120 characters' using errcode = 'P0001';
  end if;
  if length(coalesce(p_notes, '')) > 500 then
    raise exception 'FIELD_TOO_LONG: notes longer than 500 characters' using errcode = 'P0001';
  end if;
  if length(coalesce(p_provisional_no, '')) > 40 then
    raise exception 'FIELD_TOO_LONG: provisional number longer than 40 characters' using errcode = 'P0001';
  end if;
  if p_method is null or p_method not in ('cash', 'card', 'jazzcash', 'easypaisa', 'bank_transfer', 'other') then
    raise exception 'INVALID_METHOD: unknown payment method' using errcode = 'P0001';
  end if;

  if p_lines is null or jsonb_typeof(p_lines) <> 'array' or jsonb_array_length(p_lines) = 0 then
    raise exception 'EMPTY_CART: the bill has no lines' using errcode = 'P0001';
  end if;

  for v_line in select value from jsonb_array_elements(p_lines) loop
    v_n := v_n + 1;
    if jsonb_typeof(v_line) <> 'object' then
      raise exception 'INVALID_QTY: line % is not an item', v_n using errcode = 'P0001';
    end if;
    if coalesce(jsonb_typeof(v_line -> 'qty'), '') <> 'number' then
      raise exception 'INVALID_QTY: line % has no quantity', v_n using errcode = 'P0001';
    end if;
    v_num := (v_line ->> 'qty')::numeric;
    if v_num <> trunc(v_num) or v_num <= 0 or v_num > 1000000 then
      raise exception 'INVALID_QTY: line % has quantity %', v_n, v_num using errcode = 'P0001';
    end if;
    v_qty := (v_line ->> 'qty')::bigint;
    v_name := coalesce(v_line ->> 'product_name', '');
    if length(v_name) > 200 then
      raise exception 'FIELD_TOO_LONG: product name of line % longer than 200 characters', v_n
        using errcode = 'P0001';
    end if;

    if coalesce(lower(v_line ->> 'batch_id'), '') !~ uuid_re then
      raise exception 'BATCH_NOT_FOUND: %', v_name using errcode = 'P0001';
    end if;
    select b.id, b.product_id, b.batch_no, b.sale_price_minor, p.name as product_name
      into v_batch
      from public.batches b join public.products p on p.id = b.product_id
     where b.id = (v_line ->> 'batch_id')::uuid and b.org_id = v_org
       for update of b;
    if not found then
      raise exception 'BATCH_NOT_FOUND: %', v_name using errcode = 'P0001';
    end if;
    if v_batch.product_id::text is distinct from lower(v_line ->> 'product_id') then
      raise exception 'BATCH_PRODUCT_MISMATCH: %', v_name using errcode = 'P0001';
    end if;

    if coalesce(jsonb_typeof(v_line -> 'unit_price_minor'), '') <> 'number'
       or coalesce(jsonb_typeof(v_line -> 'line_total_minor'), '') <> 'number' then
      raise exception 'LINE_TOTAL_MISMATCH: %', v_name using errcode = 'P0001';
    end if;
    v_num := (v_line ->> 'unit_price_minor')::numeric;
    v_num_total := (v_line ->> 'line_total_minor')::numeric;
    if v_num <> trunc(v_num) or v_num_total <> trunc(v_num_total)
       or abs(v_num) > 1e15 or abs(v_num_total) > 1e15 or v_qty * v_num <> v_num_total then
      raise exception 'LINE_TOTAL_MISMATCH: %', v_name using errcode = 'P0001';
    end if;
    v_price := (v_line ->> 'unit_price_minor')::bigint;
    v_line_total := (v_line ->> 'line_total_minor')::bigint;

    if v_price <> v_batch.sale_price_minor then
      -- the item's name follows the first colon directly: the counter shows it as is
      raise exception 'PRICE_MISMATCH:%', v_batch.product_name using
        errcode = 'P0001',
        detail = jsonb_build_object('line', v_n, 'batch_id', v_batch.id,
                                    'server_price_minor', v_batch.sale_price_minor,
                                    'sent_price_minor', v_price)::text;
    end if;

    v_subtotal := v_subtotal + v_line_total;
    v_lines := v_lines || jsonb_build_object(
      'line_no', v_n, 'product_id', v_batch.product_id, 'batch_id', v_batch.id,
      'product_name', case when v_name = '' then v_batch.product_name else v_name end,
      'batch_no', v_batch.batch_no, 'qty', v_qty, 'unit_price_minor', v_price,
      'line_total_minor', v_line_total);
  end loop;

  -- Amounts past exact whole numbers in a client's arithmetic are typing or scanning
  -- accidents; nothing a counter sells reaches them.
  if greatest(abs(v_subtotal), abs(v_discount), abs(v_paid), abs(coalesce(p_cash_given_minor, 0)))
     > 9007199254740991 then
    raise exception 'AMOUNT_TOO_LARGE: an amount is beyond what the counter can hold exactly'
      using errcode = 'P0001';
  end if;
  if v_discount < 0 or v_discount > v_subtotal then
    raise exception 'INVALID_DISCOUNT: discount % outside 0..%', v_discount, v_subtotal
      using errcode = 'P0001';
  end if;
  if v_paid < 0 or coalesce(p_cash_given_minor, 0) < 0 then
    raise exception 'INVALID_PAYMENT: negative amount' using errcode = 'P0001';
  end if;
  v_total := v_subtotal - v_discount;

  if p_party_id is not null and btrim(p_party_id) <> '' then
    if lower(p_party_id) !~ uuid_re then
      raise exception 'PARTY_NOT_FOUND: %', p_party_id using errcode = 'P0001';
    end if;
    select p.id into v_party from public.parties p
     where p.id = p_party_id::uuid and p.org_id = v_org;
    if not found then
      raise exception 'PARTY_NOT_FOUND: %', p_party_id using errcode = 'P0001';
    end if;
  end if;
  if v_paid < v_total and v_party is null then
    raise exception 'SHORT_PAID_NO_PARTY: paid % of %', v_paid, v_total using errcode = 'P0001';
  end if;

  begin
    v_created := coalesce(p_created_at::timestamptz, now());
  exception when others then
    raise exception 'INVALID_CREATED_AT: %', p_created_at using errcode = 'P0001';
  end;
  -- A counter records bills offline, so a bill may be months old, but one dated ahead of
  -- the server's clock or years back (or "infinity") comes from a broken clock.
  if v_created > now() + interval '1 day' or v_created < now() - interval '366 days' then
    raise exception 'CREATED_AT_OUT_OF_RANGE: % is too far from the server''s time', p_created_at
      using errcode = 'P0001';
  end if;

  select o.currency_code, o.invoice_prefix into v_org_row from public.orgs o where o.id = v_org;
  insert into public.invoice_counters as c (org_id, last_no) values (v_org, 1)
    on conflict (org_id) do update set last_no = c.last_no + 1
    returning last_no into v_seq;
  v_invoice := v_org_row.invoice_prefix || lpad(v_seq::text, 6, '0');

  insert into public.bills (id, org_id, client_uuid, invoice_no, provisional_no, party_id,
                            payment_method, subtotal_minor, discount_minor, tax_minor,
                            total_minor, paid_minor, cash_given_minor, change_minor,
                            currency_code, billing_name, notes, source, created_at, created_by)
  values (v_bill, v_org, v_client, v_invoice, p_provisional_no, v_party,
          p_method, v_subtotal, v_discount, 0,
          v_total, v_paid, p_cash_given_minor,
          case when p_cash_given_minor is not null then greatest(p_cash_given_minor - v_paid, 0) end,
          v_org_row.currency_code, nullif(p_billing_name, ''), nullif(p_notes, ''),
          'counter-offline', v_created, v_uid);

  insert into public.bill_lines (bill_id, org_id, line_no, product_id, batch_id, product_name,
                                 batch_no, qty, unit_price_minor, line_total_minor)
  select v_bill, v_org, l.line_no, l.product_id, l.batch_id, l.product_name, l.batch_no,
         l.qty, l.unit_price_minor, l.line_total_minor
    from jsonb_to_recordset(v_lines) as l(line_no int, product_id uuid, batch_id uuid,
         product_name text, batch_no text, qty int, unit_price_minor bigint, line_total_minor bigint);

  -- Stock sold offline may already be gone on the server: stop at zero, as the counter does.
  update public.batches b
     set qty_remaining = greatest(b.qty_remaining - s.qty, 0)
    from (select l.batch_id, sum(l.qty) as qty
            from jsonb_to_recordset(v_lines) as l(batch_id uuid, qty int)
           group by l.batch_id) s
   where b.id = s.batch_id;

  if v_paid > 0 then
    insert into public.payments (org_id, bill_id, party_id, method, amount_minor, received_at, created_by)
    values (v_org, v_bill, v_party, p_method, v_paid, v_created, v_uid);
  end if;

  return jsonb_build_object('invoice_no', v_invoice, 'bill_id', v_bill, 'duplicate', false);
end $$;

revoke execute on function public.ingest_offline_bill(text, text, jsonb, bigint, text, bigint,
  text, text, text, text, text, bigint) from public;
grant execute on function public.ingest_offline_bill(text, text, jsonb, bigint, text, bigint,
  text, text, text, text, text, bigint) to authenticated;
