-- Bulk catalog generation for benchmarks and large tests (superuser only; not part of
-- the data API). Ids come from md5 of a per-call salt: gen_random_uuid() costs more
-- than the inserts. Foreign-key triggers are skipped: the rows are consistent by
-- construction, and the checks would double the time.
create function app.generate_catalog(p_org uuid, p_products int, p_batches int, p_parties int, p_salt text)
returns void
language plpgsql
set session_replication_role = replica
as $$
begin
  if not exists (select 1 from public.orgs where id = p_org) then
    raise exception 'generate_catalog: no shop %', p_org;
  end if;
  insert into public.products (id, org_id, name, salt, manufacturer, barcode, pack_size, category, is_active,
                               created_at, updated_at)
  select md5(p_salt || ':p:' || i)::uuid, p_org,
         (array['Paracip','Calmol','Ibunol','Metrozol','Omepra','Cefix','Azith','Lorat','Montek','Glimep'])[1 + i % 10]
           || ' ' || (array['100mg','250mg','500mg','10mg','20mg','40mg'])[1 + (i / 10) % 6] || ' #' || i,
         (array['Paracetamol','Ibuprofen','Metronidazole','Omeprazole','Cefixime','Azithromycin','Loratadine',
                'Montelukast','Glimepiride','Amoxicillin'])[1 + i % 10],
         (array['Getz Pharma','GSK','Abbott','Searle','Sami','Hilton Pharma','Ferozsons','Martin Dow'])[1 + i % 8],
         '2' || lpad(i::text, 12, '0'), 'Strip of 10', 'Medicine', i % 50 <> 0,
         now(), now() - make_interval(secs => (p_products - i) / 1000.0)
    from generate_series(1, p_products) i;

  insert into public.batches (id, org_id, product_id, batch_no, exp_date, qty_remaining, sale_price_minor,
                              currency_code, created_at, updated_at)
  select md5(p_salt || ':b:' || i || ':' || k)::uuid, p_org, md5(p_salt || ':p:' || i)::uuid,
         'G' || k || '-' || lpad(i::text, 6, '0'),
         current_date + (60 * k + (abs(hashtext(p_salt || i)) % 700) - 30),
         abs(hashtext(p_salt || i || ':' || k)) % 250,
         (100 + abs(hashtext(p_salt || i)) % 2000) * 50,
         'PKR', now(), now() - make_interval(secs => (p_products - i) / 1000.0)
    from generate_series(1, p_products) i cross join generate_series(1, p_batches) k;

  insert into public.parties (id, org_id, type, name, phone, credit_limit_minor, opening_balance_minor,
                              created_at, updated_at)
  select md5(p_salt || ':c:' || i)::uuid, p_org,
         case when i % 25 = 0 then 'supplier' when i % 10 = 0 then 'both' else 'customer' end,
         'Customer ' || i, '03' || lpad(((i::bigint * 7919) % 1000000000)::text, 9, '0'),
         case when i % 3 = 0 then null else 500000 end,
         case when i % 4 = 0 then (i % 1000) * 100 else 0 end,
         now(), now() - make_interval(secs => (p_parties - i) / 1000.0)
    from generate_series(1, p_parties) i;
end $$;
